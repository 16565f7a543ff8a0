$ErrorActionPreference = 'Stop'
$action = New-ScheduledTaskAction -Execute "msg.exe" -Argument "* Reminder: Stand up"
$trigger = New-ScheduledTaskTrigger -Once -At "2025-03-10T15:30:00"
Register-ScheduledTask -TaskPath "\Vexo\" -TaskName "Stand up" -Action $action -Trigger $trigger -Force | Out-Null
Write-Output "Reminder scheduled: Stand up at 2025-03-10T15:30:00"
