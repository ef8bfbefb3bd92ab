// expire: every enabled client whose expiry has passed disabled, as
// disable-client would; meant to run from a timer.
#pragma once

#include "corvane-ctl/cli.h"
#include "corvane-ctl/follow_ups.h"

namespace corvane {

struct Expire : FollowUps {
  bool dry_run = false;
  bool json = false;
};

extern const Command kExpireCommand;

}  // namespace corvane
