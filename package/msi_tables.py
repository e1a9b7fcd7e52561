"""The rows of the Trembit package that wixl does not write, and the changes
to the rows it does write, as SQL statements for msibuild (build_msi.py runs
them). docs/deployment.md explains each; package/tests/test_package_tables.py
reads them back from the built package.

wixl writes no custom action that runs a program from the Binary table, no
MsiLockPermissionsEx, MsiServiceConfig, MsiServiceConfigFailureActions or
MsiShortcutProperty table, no directory search, and puts
RemoveExistingProducts where this package does not want it.
"""

SERVICE = "TrembitHelperService"
KEY_FILE = r"[CommonAppDataFolder]Trembit\helper.key"
PROVISION = "TrembitProvision"  # the program's row in the Binary table

# Custom action types: a program stored in the Binary table (2), run in the
# installation script (0x400) as LocalSystem (0x800), on rollback (0x100)
# or commit (0x200), its exit status ignored (0x40).
EXE_FROM_BINARY = 0x2
IGNORE_EXIT = 0x40
ROLLBACK = 0x100
COMMIT = 0x200
IN_SCRIPT = 0x400
NO_IMPERSONATE = 0x800
IMMEDIATE = EXE_FROM_BINARY
DEFERRED = EXE_FROM_BINARY | IN_SCRIPT | NO_IMPERSONATE
ON_ROLLBACK = DEFERRED | ROLLBACK | IGNORE_EXIT
ON_COMMIT = DEFERRED | COMMIT | IGNORE_EXIT

FIRST_INSTALL = "NOT Installed AND NOT WIX_UPGRADE_DETECTED"
REPAIR_OR_UPGRADE = '(Installed OR WIX_UPGRADE_DETECTED) AND NOT REMOVE~="ALL"'
NOT_REMOVAL = 'NOT REMOVE~="ALL"'
# The removal of Trembit itself, not of the old version at the end of an upgrade.
REMOVAL = 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'

# A directory property ends with "\"; written before a closing quote it
# would escape it, so a second one ends the argument ("...\core\\").
PROVISION_OPTIONS = (
    f'--service {SERVICE} --core-dir "[CoreDir]\\" --key-file "{KEY_FILE}" '
    '--users "[TREMBIT_USERS]" --add-user "[UserSID]"'
)
UNPROVISION_OPTIONS = f'--service {SERVICE} --key-file "{KEY_FILE}" --users "[TREMBIT_USERS]"'

# (action, type, command line, condition, sequence)
CUSTOM_ACTIONS = [
    (
        "TrembitRefuseWhileRunning",
        IMMEDIATE,
        'refuse-while-running --ui [UILevel] "[INSTALLDIR]Trembit.exe" "[INSTALLDIR]TrembitLoopbackManager.exe"',
        "Installed OR WIX_UPGRADE_DETECTED",
        1450,
    ),
    ("TrembitUnprovisionOnRollback", ON_ROLLBACK, f"unprovision --rollback {UNPROVISION_OPTIONS}", FIRST_INSTALL, 5860),
    ("TrembitStopOnRollback", ON_ROLLBACK, f"stop-service --service {SERVICE}", REPAIR_OR_UPGRADE, 5861),
    ("TrembitProvision", DEFERRED, f"provision --fresh {PROVISION_OPTIONS}", FIRST_INSTALL, 5870),
    ("TrembitReprovision", DEFERRED, f"provision {PROVISION_OPTIONS}", REPAIR_OR_UPGRADE, 5871),
    (
        "TrembitMarkLoopbackShortcut",
        DEFERRED,
        'mark-run-as-administrator "[ProgramMenuFolder]Trembit Loopback Manager.lnk"',
        NOT_REMOVAL,
        5880,
    ),
    ("TrembitUnprovision", ON_COMMIT, f"unprovision {UNPROVISION_OPTIONS}", REMOVAL, 6500),
]

# Standard actions this package adds or moves. The new version is installed
# before the old one is removed (after InstallExecute): the service, its key
# and its environment then exist throughout, and a failed upgrade leaves the
# old version as it was. The failure actions need MsiConfigureServices. The
# provisioning program starts the service, so StartServices goes.
STANDARD_ACTIONS = [("MsiConfigureServices", "", 5850), ("InstallExecute", "", 6550)]
MOVED_ACTIONS = [("RemoveExistingProducts", 6560)]
REMOVED_ACTIONS = ["StartServices"]

# Properties a command line may set that must reach the installation script.
SECURE_PROPERTIES = ["TREMBIT_USERS", "TREMBIT_DATA_FOUND"]

# SDDL of what the package's own tables protect (who may do what:
# docs/deployment.md). The service: Authenticated Users may query it
# (configuration, status, dependents, interrogate, its descriptor), nothing
# more; the core folder and the core: SYSTEM and Administrators only.
SERVICE_SDDL = "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORC;;;AU)"
CORE_SDDL = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"

# Restart after 5 s, 10 s, then every 60 s; the count of failures is reset
# after a day without one; a stop with an error code counts as a failure.
SC_ACTION_RESTART = 1
SERVICE_CONFIG_FAILURE_ACTIONS_FLAG = 4
EVENT_INSTALL_AND_REINSTALL = 1 | 4
RECOVERY = {"actions": [SC_ACTION_RESTART] * 3, "delays_ms": [5000, 10000, 60000], "reset_s": 86400}


def _text(value):
    if isinstance(value, int):
        return str(value)
    return "'" + value.replace("'", "''") + "'"


def _insert(table, columns, values):
    """An INSERT of the values that are not None (msibuild's SQL has no NULL:
    a column left out is null)."""
    given = [(c, v) for c, v in zip(columns, values) if v is not None]
    names = ", ".join(f"`{c}`" for c, _ in given)
    return f"INSERT INTO `{table}` ({names}) VALUES ({', '.join(_text(v) for _, v in given)})"


def statements(core_file_id):
    """The SQL statements, in order, for a package whose core's File row is
    `core_file_id`."""
    sql = []
    for action, kind, command, condition, sequence in CUSTOM_ACTIONS:
        sql.append(_insert("CustomAction", ("Action", "Type", "Source", "Target"), (action, kind, PROVISION, command)))
        sql.append(
            _insert("InstallExecuteSequence", ("Action", "Condition", "Sequence"), (action, condition, sequence))
        )
    for action, condition, sequence in STANDARD_ACTIONS:
        sql.append(
            _insert(
                "InstallExecuteSequence", ("Action", "Condition", "Sequence"), (action, condition or None, sequence)
            )
        )
    for action, sequence in MOVED_ACTIONS:
        sql.append(f"UPDATE `InstallExecuteSequence` SET `Sequence` = {sequence} WHERE `Action` = '{action}'")
    for action in REMOVED_ACTIONS:
        sql.append(f"DELETE FROM `InstallExecuteSequence` WHERE `Action` = '{action}'")

    # TREMBIT_DATA_FOUND: the data folder, when it exists (the launch
    # condition refuses a first install then).
    sql.append(
        "CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), "
        "`Depth` SHORT PRIMARY KEY `Signature_`, `Parent`, `Path`)"
    )
    sql.append(
        _insert("DrLocator", ("Signature_", "Path", "Depth"), ("TrembitDataFolder", "[CommonAppDataFolder]Trembit", 0))
    )
    sql.append(_insert("AppSearch", ("Property", "Signature_"), ("TREMBIT_DATA_FOUND", "TrembitDataFolder")))

    sql.append(
        "CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, "
        "`LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, "
        "`Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)"
    )
    columns = ("MsiLockPermissionsEx", "LockObject", "Table", "SDDLText")
    sql.append(
        _insert("MsiLockPermissionsEx", columns, ("ServiceDescriptor", "HelperService", "ServiceInstall", SERVICE_SDDL))
    )
    sql.append(_insert("MsiLockPermissionsEx", columns, ("CoreFolderDescriptor", "CoreDir", "CreateFolder", CORE_SDDL)))
    sql.append(_insert("MsiLockPermissionsEx", columns, ("CoreFileDescriptor", core_file_id, "File", CORE_SDDL)))

    sql.append(
        "CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
        "`Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` CHAR(255), `Component_` CHAR(72) NOT NULL "
        "PRIMARY KEY `MsiServiceConfig`)"
    )
    sql.append(
        _insert(
            "MsiServiceConfig",
            ("MsiServiceConfig", "Name", "Event", "ConfigType", "Argument", "Component_"),
            (
                "HelperFailureActionsFlag",
                SERVICE,
                EVENT_INSTALL_AND_REINSTALL,
                SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                "1",
                "Helper",
            ),
        )
    )
    sql.append(
        "CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, "
        "`Name` CHAR(255) NOT NULL, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255), "
        "`Command` CHAR(255), `Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL "
        "PRIMARY KEY `MsiServiceConfigFailureActions`)"
    )
    sql.append(
        _insert(
            "MsiServiceConfigFailureActions",
            ("MsiServiceConfigFailureActions", "Name", "Event", "ResetPeriod", "Actions", "DelayActions", "Component_"),
            (
                "HelperRecovery",
                SERVICE,
                EVENT_INSTALL_AND_REINSTALL,
                RECOVERY["reset_s"],
                "[~]".join(str(a) for a in RECOVERY["actions"]),
                "[~]".join(str(d) for d in RECOVERY["delays_ms"]),
                "Helper",
            ),
        )
    )

    # The shell sets "io.trembit.app" as its process's identity; the shortcut
    # names the same, so the taskbar shows the running shell as its shortcut.
    sql.append(
        "CREATE TABLE `MsiShortcutProperty` (`MsiShortcutProperty` CHAR(72) NOT NULL, `Shortcut_` CHAR(72) NOT NULL, "
        "`PropertyKey` CHAR(0) NOT NULL, `PropVariantValue` CHAR(0) NOT NULL PRIMARY KEY `MsiShortcutProperty`)"
    )
    sql.append(
        _insert(
            "MsiShortcutProperty",
            ("MsiShortcutProperty", "Shortcut_", "PropertyKey", "PropVariantValue"),
            ("ShellAppUserModelId", "ShellShortcut", "System.AppUserModel.ID", "io.trembit.app"),
        )
    )
    return sql


def secure_properties(existing):
    """The SecureCustomProperties value with this package's properties added."""
    names = [n for n in existing.split(";") if n]
    return ";".join(names + [p for p in SECURE_PROPERTIES if p not in names])
