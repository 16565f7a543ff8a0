$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$inbox = $ns.GetDefaultFolder(6)
$folder = $inbox.Parent.Folders | Where-Object { $_.Name -eq "Archive" } | Select-Object -First 1
if (-not $folder) { $folder = $inbox }
$items = $folder.Items
$items.Sort("[ReceivedTime]", $true)
$count = [Math]::Min(10, $items.Count)
$out = ""
for ($i = 1; $i -le $count; $i++) {
    $m = $items.Item($i)
    $out += "From: " + $m.SenderName + " | Subject: " + $m.Subject + " | Date: " + $m.ReceivedTime.ToString("yyyy-MM-dd HH:mm") + "`n---`n"
}
if ($out -eq "") { $out = "No messages" }
Write-Output $out
