$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$tasks = $ns.GetDefaultFolder(13)
$done = $null
foreach ($t in $tasks.Items) {
    if ($t.Subject -like "*rent*" -and -not $t.Complete) {
        $t.Complete = $true
        $t.Save()
        $done = $t.Subject
        break
    }
}
if ($null -ne $done) { Write-Output ("Completed: " + $done) } else { Write-Output "No matching task found" }
