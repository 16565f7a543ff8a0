$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$inbox = $ns.GetDefaultFolder(6)
$filter = "@SQL=""urn:schemas:httpmail:subject"" LIKE '%O''Brien%' OR ""urn:schemas:httpmail:textdescription"" LIKE '%O''Brien%'"
$items = $inbox.Items.Restrict($filter)
$items.Sort("[ReceivedTime]", $true)
$count = [Math]::Min(1, $items.Count)
$out = ""
for ($i = 1; $i -le $count; $i++) {
    $m = $items.Item($i)
    $out += $m.ReceivedTime.ToString("yyyy-MM-dd HH:mm") + " | From: " + $m.SenderName + " | Subject: " + $m.Subject + "`n"
}
if ($out -eq "") { $out = "No messages found" }
Write-Output $out
