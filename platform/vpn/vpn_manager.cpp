#include "platform/vpn/vpn_manager.h"
