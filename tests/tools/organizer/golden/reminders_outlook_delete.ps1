$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$tasks = $ns.GetDefaultFolder(13)
$done = $null
foreach ($t in $tasks.Items) {
    if ($t.Subject -like "*rent*") {
        $done = $t.Subject
        $t.Delete()
        break
    }
}
if ($null -ne $done) { Write-Output ("Deleted: " + $done) } else { Write-Output "No matching task found" }
