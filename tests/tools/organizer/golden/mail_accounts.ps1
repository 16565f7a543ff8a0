$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$out = ""
for ($i = 1; $i -le $ns.Accounts.Count; $i++) {
    $a = $ns.Accounts.Item($i)
    $out += $a.DisplayName + " <" + $a.SmtpAddress + ">`n"
}
if ($out -eq "") { $out = "No email accounts configured in Outlook" }
Write-Output $out
