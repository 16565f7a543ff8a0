$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$contacts = $ns.GetDefaultFolder(10)
$out = ""
foreach ($f in $contacts.Folders) { $out += $f.Name + " (" + $f.Items.Count + " contacts)`n" }
if ($out -eq "") { $out = "No contact folders" }
Write-Output $out
