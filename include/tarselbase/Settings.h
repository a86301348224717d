/*
 * Names the environment variables the program reads and describes each one in a single table. Code
 * that reads a setting uses the constant directly, and the kSettings entry for it points at that
 * same constant, so the readers and the table share one spelling. The effect and default texts are
 * Markdown held in string literals.
 */
#pragma once
// The settings the program reads from its environment: each name once, with
// what it does and its default, in Markdown (`code` spans). The code that
// reads a setting names it from here; the manual page and the table of
// docs/usage.md are made from kSettings.

namespace Tarsel::Settings {

// Every host file is opened beneath this root; per the table, a `--sysroot` option given for one
// run overrides it.
inline constexpr char kHostRoot[] = "RIVIVODOZ_SYSROOT";
inline constexpr char kPluginPath[] = "RIVIVODOZ_PLUGIN_PATH";
inline constexpr char kTpmTcti[] = "RIVIVODOZ_TPM_TCTI";
// The file's bytes become the password after one trailing line feed is dropped, so a file written
// by echo gives the same password as one written without the line feed.
inline constexpr char kTpmOwnerAuthFile[] = "RIVIVODOZ_TPM_OWNER_AUTH_FILE";
// An empty value counts as unset, so a variable that is exported but blank leaves p11-kit's
// configured modules in use.
inline constexpr char kPkcs11Module[] = "RIVIVODOZ_PKCS11_MODULE";
// Unlike host files, the id databases are not looked up beneath the host root, so names stay the
// same whichever root is read.
inline constexpr char kPciIds[] = "RIVIVODOZ_PCI_IDS";
inline constexpr char kUsbIds[] = "RIVIVODOZ_USB_IDS";
// This name has no program prefix because it is the shell's usual width variable; it only changes
// where table output wraps.
inline constexpr char kColumns[] = "COLUMNS";

// One table row: name is the variable, effect says what it changes, and byDefault what holds when
// it is unset.
struct Setting {
  const char *name;
  const char *effect;
  const char *byDefault;
};

// The manual page and the usage table are generated from this array, so a new setting needs both a
// constant above and an entry here.
inline constexpr Setting kSettings[] = {
    {kHostRoot,
     "root directory of the host to read and change; every host file is opened beneath it and nothing "
     "resolves outside it. Tests point it at fixture trees. `--sysroot DIR` sets it for one run and wins "
     "over it. One that is not a folder is refused as the option is, with exit status 2 (`rivivodoz: "
     "RIVIVODOZ_SYSROOT: '/srv/x': No such file or directory`).",
     "`/`"},
    {kPluginPath, "plug-in folders, colon-separated; every `*.so` in them is loaded in name order",
     "`LIBDIR/rivivodoz/plugins` relative to the program's folder: `../lib/rivivodoz/plugins`, "
     "`/usr/lib/x86_64-linux-gnu/rivivodoz/plugins` in the Debian package"},
    {kTpmTcti,
     "the TPM transmission interface, in the TCTI loader's form `NAME[:CONFIG]`: `device:/dev/tpmrm0` (the "
     "kernel's resource manager), `tabrmd`, `swtpm:host=127.0.0.1,port=2321` (a software TPM)",
     "the TPM character device `/dev/tpm0` beneath the host root"},
    {kTpmOwnerAuthFile,
     "a file holding the TPM owner-hierarchy password that authorizes the tag's NV commands (its bytes as "
     "they stand, one trailing line feed dropped; at most 64 bytes). It must be a regular file that only "
     "its owner may read or write (`chmod 600`); one open to group or others is refused. A file that is "
     "missing or unfit is a wrong setting (kind `invalid`), one this user may not read `permission`: never "
     "`absent`, which says there is no TPM or no tag.",
     "the built-in password `dirir`"},
    {kPkcs11Module,
     "the one PKCS#11 module the smart-card commands use, instead of the modules of p11-kit's "
     "configuration: a path (any text with a `/`), or a name: first the name of a module in p11-kit's "
     "configuration (`softhsm2`, as a `.module` file names it), else a file in p11-kit's module folder "
     "(`/usr/lib/x86_64-linux-gnu/pkcs11`, taken from p11-kit's `p11_module_path` at build time), `.so` "
     "optional (`opensc-pkcs11`); empty counts as unset",
     "unset"},
    {kPciIds,
     "the PCI ID database (`pci.ids`) that names PCI vendors, devices and classes. Both id databases "
     "belong to the tool, not to the host: a name describes the hardware the same way whichever host root "
     "is read, and the databases come with the tool's packages (Debian `pci.ids`, `usb.ids`). So neither "
     "is looked for under `RIVIVODOZ_SYSROOT`, and both are found the same way: the file the setting "
     "names, else the first installed one. Each must be a regular file of at most 32 MiB (see Host files); "
     "one that cannot be opened counts as none",
     "`/usr/share/misc/pci.ids`, else `/usr/share/hwdata/pci.ids` or `/usr/share/pci.ids`; without one, "
     "names are empty"},
    {kUsbIds, "the USB id database (`usb.ids`) that names USB products, found as `pci.ids` is",
     "`/usr/share/misc/usb.ids`, else `/usr/share/hwdata/usb.ids` or `/var/lib/usbutils/usb.ids`; without "
     "one, names are empty"},
    {kColumns, "the width that table output wraps its last column to, instead of the terminal's",
     "the terminal's width; output that is not a terminal is not wrapped"},
};

}  // namespace Tarsel::Settings
