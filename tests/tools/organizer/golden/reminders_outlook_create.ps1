$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$task = $ol.CreateItem(3)
$task.Subject = "Pay rent"
$task.Categories = "Home"
$task.DueDate = "2025-03-13"
$task.ReminderSet = $true
$task.ReminderTime = "2025-03-13 09:00:00"
$task.Importance = 1
$task.Save()
Write-Output ("Task created: " + $task.Subject)
