// zeevrc_rtp: EVRC audio out of packet captures (docs/rtp.md).
#pragma once

#include "zeevrc/rtp/address.h"
#include "zeevrc/rtp/capture.h"
#include "zeevrc/rtp/payload_format.h"
#include "zeevrc/rtp/rtp_header.h"
#include "zeevrc/rtp/sdp.h"
#include "zeevrc/rtp/streams.h"
#include "zeevrc/rtp/timeline.h"
