#pragma once
// The Ethernet channels: the shared base, UDP and TCP.
#include "comm/channels/vx_ethernet.h"
#include "comm/channels/vx_tcp.h"
#include "comm/channels/vx_udp.h"
