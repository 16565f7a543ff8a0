$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$out = ""
foreach ($store in $ns.Stores) {
    foreach ($f in $store.GetRootFolder().Folders) {
        if ($f.DefaultItemType -eq 1) { $out += $store.DisplayName + " / " + $f.Name + "`n" }
    }
}
if ($out -eq "") { $out = "No calendars found" }
Write-Output $out
