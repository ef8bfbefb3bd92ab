// The one compiled copy of the TOML parser (a shared toml++ costs start-up
// time on every run).
#define TOML_IMPLEMENTATION
#include "core/server_config/toml_parser.h"
