$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$appt = $ol.CreateItem(1)
$appt.Subject = "Review"
$appt.Start = [DateTime]"2025-03-11 14:30:00"
$appt.End = [DateTime]"2025-03-11 15:30:00"
$appt.Location = "Room 1"
$appt.Body = "Bring slides"
$appt.Save()
Write-Output ("Event created: " + $appt.Subject)
