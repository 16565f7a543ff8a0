$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$contacts = $ns.GetDefaultFolder(10)
$match = $null
foreach ($c in $contacts.Items) { if ($c.FullName -like "*Ann*") { $match = $c; break } }
if ($match) {
    $out = "Name: " + $match.FullName + "`n"
    if ($match.CompanyName) { $out += "Company: " + $match.CompanyName + "`n" }
    if ($match.Email1Address) { $out += "Email: " + $match.Email1Address + "`n" }
    if ($match.Email2Address) { $out += "Email2: " + $match.Email2Address + "`n" }
    if ($match.BusinessTelephoneNumber) { $out += "Business Phone: " + $match.BusinessTelephoneNumber + "`n" }
    if ($match.MobileTelephoneNumber) { $out += "Mobile: " + $match.MobileTelephoneNumber + "`n" }
    if ($match.HomeTelephoneNumber) { $out += "Home Phone: " + $match.HomeTelephoneNumber + "`n" }
    if ($match.BusinessAddress) { $out += "Address: " + $match.BusinessAddress + "`n" }
    if ($match.Body) { $out += "Notes: " + $match.Body + "`n" }
    Write-Output $out
} else {
    Write-Output "Contact not found"
}
