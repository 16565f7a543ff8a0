$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$tasks = $ns.GetDefaultFolder(13)
$out = ""
foreach ($t in ($tasks.Items | Where-Object { $_.Complete -eq $false -and $_.Categories -like '*Work*' })) {
    $tag = ""
    if ($t.Importance -eq 2) { $tag = "[HIGH]" }
    elseif ($t.Importance -eq 1) { $tag = "[NORMAL]" }
    elseif ($t.Importance -eq 0) { $tag = "[LOW]" }
    $line = $t.Subject + " " + $tag
    if ($t.DueDate.Year -lt 4501) { $line += " | Due: " + $t.DueDate.ToString("yyyy-MM-dd") }
    $out += $line + "`n"
}
if ($out -eq "") { $out = "No tasks" }
Write-Output $out
