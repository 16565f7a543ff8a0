$ErrorActionPreference = 'Stop'
Unregister-ScheduledTask -TaskPath "\Vexo\" -TaskName "Stand up" -Confirm:$false
Write-Output "Removed: Stand up"
