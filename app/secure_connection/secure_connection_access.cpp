#include "app/secure_connection/secure_connection_access.h"
