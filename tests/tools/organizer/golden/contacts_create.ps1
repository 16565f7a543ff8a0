$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$c = $ol.CreateItem(2)
$c.FirstName = "Ann"
$c.LastName = "van Dyke"
$c.Email1Address = "ann@x.org"
$c.CompanyName = "Acme"
$c.Save()
Write-Output ("Contact created: " + $c.FullName)
