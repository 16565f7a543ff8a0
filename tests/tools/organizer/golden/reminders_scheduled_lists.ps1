$ErrorActionPreference = 'Stop'
Get-ScheduledTask | Where-Object { $_.TaskPath -eq '\Vexo\' } | ForEach-Object { $_.TaskName } | Sort-Object
