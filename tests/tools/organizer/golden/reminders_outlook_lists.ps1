$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$tasks = $ns.GetDefaultFolder(13)
$counts = @{}
foreach ($t in $tasks.Items) {
    if ($t.Categories) {
        foreach ($part in $t.Categories.Split(",")) {
            $category = $part.Trim()
            if ($category) { if ($counts.ContainsKey($category)) { $counts[$category]++ } else { $counts[$category] = 1 } }
        }
    }
}
$out = ""
foreach ($key in $counts.Keys) { $out += $key + " (" + $counts[$key] + " tasks)`n" }
if ($out -eq "") { $out = "No task categories" }
Write-Output $out
