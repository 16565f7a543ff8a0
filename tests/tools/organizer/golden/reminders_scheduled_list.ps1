$ErrorActionPreference = 'Stop'
Get-ScheduledTask | Where-Object { $_.TaskPath -eq '\Vexo\' } | Select-Object TaskName, State | Format-Table -AutoSize
