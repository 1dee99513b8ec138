# Sourced by scripts/package.sh and scripts/test-windows-i686.sh (after
# scripts/packages.sh): the Windows Installer package of a Windows build. Needs wixl
# and msitools.

# windows_installer <build-dir> <x64|x86> <folder>: the Windows Installer package of
# that build, into <folder>, made from the files of its archive (CPack's, in
# <build-dir>/dist) by packaging/windows/usb-reader-tool.wxs.
windows_installer() {
    local zip folder version msi repo
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    zip=$(find "$1/dist" -maxdepth 1 -name '*.zip')
    folder=$(basename "$zip" .zip)
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
    msi=$(realpath -m "$3")/${folder%-win*}-$2.msi
    rm -rf "$1/msi"
    mkdir -p "$1/msi"
    (cd "$1/msi" && cmake -E tar xf "$zip")
    (cd "$1/msi/$folder" && wixl -a "$2" -D Arch="$2" -D Version="$version" -o "$msi" "$repo/packaging/windows/usb-reader-tool.wxs")
    # The installation folder at the end of the system PATH, from the install to the
    # removal of the component that holds readerctl.exe ("=" set, "-" removed with
    # it, "*" the system's variable, "[~];" appended): wixl knows no Environment.
    msibuild "$msi" \
        -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE,
            `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
        -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
            VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'readerctl')" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
        -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
    # The Station feature, above the install level, is installed when STATION=1 is given.
    msibuild "$msi" \
        -q 'CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255)
            PRIMARY KEY `Feature_`, `Level`)' \
        -q "INSERT INTO \`Condition\` (\`Feature_\`, \`Level\`, \`Condition\`) VALUES ('Station', 1, 'STATION=1')"
    # Windows Installer compares three version fields: a release that differs in the
    # fourth must replace the installed one too, so the upgrade takes the same version
    # (VersionMaxInclusive, 512). The attribute is part of the row's key: the table
    # is exported, changed and imported.
    msiinfo export "$msi" Upgrade | sed 's/\t1\t\tWIX_UPGRADE_DETECTED/\t513\t\tWIX_UPGRADE_DETECTED/' >"$1/msi/Upgrade.idt"
    grep -q $'\t513\t\tWIX_UPGRADE_DETECTED' "$1/msi/Upgrade.idt" || { echo "package: $msi: no upgrade row" >&2; exit 1; }
    msibuild "$msi" -i "$1/msi/Upgrade.idt"
}
