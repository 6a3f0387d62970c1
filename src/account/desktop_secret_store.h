#pragma once

#include <memory>

#include "platform/environment.h"
#include "storage/secret_store.h"

namespace kelda {

// The secret store of remembered passwords on this desktop: its keyring when a Secret Service is running,
// otherwise nullptr, and passwords are then not remembered. Made once by the application object and handed to
// the application databases and the account.
std::unique_ptr<SecretStore> OpenDesktopSecretStore(const Environment& env);

}  // namespace kelda
