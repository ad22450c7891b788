// The hand-off of saved messages to the delivery agent. A saved message goes to an agent
// korvod keeps for this: an idle one gets it at once through the agent's standard input (a
// socket pair; "korvod1 --entries" reads queue entry paths there and answers each finished
// one), else a new agent is started while fewer than kAgentsAtOnce are at work, else the
// entry waits here for the first agent to become idle, which then takes every waiting entry
// (at most kEntriesPerAgent). An agent idle for kAgentLingerSeconds is let go (its input is
// closed, so it ends). One long-lived process thus delivers many messages instead of each
// message starting its own.
//
// Entries go by two lanes, so a local recipient never waits behind a remote host that is slow
// to answer. An entry with a recipient on this host goes first to the local lane, whose agents
// ("--entries --local") deliver only to this host's mailboxes and never use the network; once
// such an agent has answered it, an entry that still names a recipient at another host (the
// local agent left those in it) goes to the network lane's agents, as does an entry whose
// recipients are all remote. The entry's lock and done marks keep the two passes from
// delivering anything twice. The network lane never takes the last kAgentsAtOnce places of
// kAgentsAtMost, and each lane has kAgentsAtOnce agents at work before it waits.
//
// Waiting loses nothing: entries are committed in the spool before they are handed over. An
// agent that dies leaves the entry it was on to the next queue run and its other entries go
// to another agent; one busy for kAgentStuckSeconds without finishing an entry (a slow peer)
// no longer counts against the limit, up to kAgentsAtMost agents. When korvod ends other
// than by a stop signal (see stop_agents), what still waits is handed to one last agent and every
// agent's input is closed: each ends once it has finished what it was given. Runs on a thread of
// its own; the loop's thread only queues the path.
#pragma once

#include <cstddef>
#include <string>

namespace korvo::server {

inline constexpr std::size_t kAgentsAtOnce = 4;
inline constexpr std::size_t kAgentsAtMost = 16;
inline constexpr std::size_t kEntriesPerAgent = 64;
inline constexpr int kAgentLingerSeconds = 2;
inline constexpr int kAgentStuckSeconds = 10;

inline constexpr int kAgentStopSeconds = 10;

void hand_off_entry(std::string queue_entry_path);

// For a stop by signal (the service manager's): nothing more is handed off or started (what
// waits stays in the spool, committed, for the next start's queue run), every running agent
// is told to stop at its next safe point (SIGTERM: it finishes the entry it is on) and is
// waited for, at most kAgentStopSeconds; one still running then is left to end by itself, and
// what it had not finished to the next start.
void stop_agents();

}  // namespace korvo::server
