// The registry upgrade that runs when the record is first initialised from the registry.
#include "config/Config.h"

// The first start of a newer module marks the user hive with the module version and moves the
// machine-only values out of it. That step is built with the upgrade and migration code; until it
// is, initialisation reads the hives as they are.
void CFullConfiguration::PerformRegistryUpgrade() {}
