$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$folder = $ns.GetDefaultFolder(5)
$items = $folder.Items
$items.Sort("[ReceivedTime]", $true)
$count = [Math]::Min(50, $items.Count)
$out = ""
for ($i = 1; $i -le $count; $i++) {
    $m = $items.Item($i)
    $out += "From: " + $m.SenderName + " | Subject: " + $m.Subject + " | Date: " + $m.ReceivedTime.ToString("yyyy-MM-dd HH:mm") + "`n---`n"
}
if ($out -eq "") { $out = "No messages" }
Write-Output $out
