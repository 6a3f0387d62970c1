#pragma once

// Every record of the service families in use, for code that works across them. A file that uses one family
// includes that family's header instead.
#include "service/download_service_types.h"
#include "service/open_api_types.h"
#include "service/session_types.h"
