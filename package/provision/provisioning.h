#pragma once
// The install's steps that the package's tables cannot hold: the allowed
// users, the key, its file and the service's environment with their
// descriptors, and the service's start; and their removal. The order of each
// flow is docs/deployment.md's.
#include "command_line.h"
#include "system.h"
#include "trembit/expected.h"

namespace trembit::provision {

// The folder of the key file ("C:\\ProgramData\\Trembit" for
// "C:\\ProgramData\\Trembit\\helper.key"); empty when the path has none.
std::string FolderOf(const std::string& file);

// First install (`fresh`), repair or upgrade. The first failure ends it with
// its text; the installer then rolls back.
Expected<void> Provision(System& system, const ProvisionCommand& command);

// Removal: each piece is removed even when another could not be; the
// failures are reported together. After a removal (the commit of an
// uninstall) nothing is removed while the service is still installed: that
// is the old version's removal at the end of an upgrade, and the new version
// uses them. The rollback of a first install stops the service it started
// and removes everything; the installer then deletes the service.
Expected<void> Unprovision(System& system, const UnprovisionCommand& command);

}  // namespace trembit::provision
