$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$mail = $ol.CreateItem(0)
$mail.To = "a@x.org;b@x.org"
$mail.Subject = "Plan"
$mail.Body = "See you`nat 5"
$mail.CC = "c@x.org"
$mail.Send()
Write-Output "Email sent"
