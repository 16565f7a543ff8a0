$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$cal = $ns.GetDefaultFolder(9)
$items = $cal.Items
$items.IncludeRecurrences = $true
$items.Sort("[Start]")
$filter = "[Start] >= '03/10/2025' AND [Start] < '04/09/2025'"
$out = ""
foreach ($e in $items.Restrict($filter)) {
    $line = $e.Subject + " | " + $e.Start.ToString("yyyy-MM-dd HH:mm") + " - " + $e.End.ToString("HH:mm")
    if ($e.Location) { $line += " @ " + $e.Location }
    $out += $line + "`n"
}
if ($out -eq "") { $out = "No events in the next 30 days" }
Write-Output $out
