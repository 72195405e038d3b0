// The --filter option's help, the same for dump, vm and read: the grammar of
// consumer/event_filter.h in a few lines.
#pragma once

namespace ovrix::tools {

inline constexpr const char* kFilterHelp =
	"Keep only the events that pass EXPR (repeatable: all must pass). EXPR is NAME OP VALUE; NAME is event, "
	"category, tid, pid or any parameter; OP is = != < <= > >= (numbers), ~ or !~ (a glob on texts and on any "
	"item of args, env, cgroups; \"has these bits\" on flags). Numbers are decimal or 0x hex; errno, signal, "
	"flag and enum names stand for their values. Examples: event=openat, res<0, res=ENOENT, flags~O_CREAT, "
	"domain=AF_INET, name~/etc/*, args~*.so";

} // namespace ovrix::tools
