$ErrorActionPreference = 'Stop'
$ol = New-Object -ComObject Outlook.Application
$ns = $ol.GetNamespace("MAPI")
$contacts = $ns.GetDefaultFolder(10)
$out = ""
foreach ($c in $contacts.Items) {
    if ($c.FullName -like "*ann*" -or $c.Email1Address -like "*ann*") {
        $phone = ""
        if ($c.MobileTelephoneNumber) { $phone = $c.MobileTelephoneNumber }
        elseif ($c.BusinessTelephoneNumber) { $phone = $c.BusinessTelephoneNumber }
        $out += $c.FullName + " | " + $c.Email1Address + " | " + $phone + "`n"
    }
}
if ($out -eq "") { $out = "No contacts found" }
Write-Output $out
