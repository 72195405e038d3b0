#include "capture/registry.h"

constinit list_head g_consumer_list = {&g_consumer_list, &g_consumer_list};
