// The server browser as the user-interface module reaches it: the three
// server lists, the ping and status slots and the server cache file.
//
// A source names a list: 0 the local network's (128 entries), 1 and 2 the
// masters' (4096), 3 the favourites (128). An entry number is valid when it
// lies below its list's capacity; the counts are not consulted. Buffers are
// engine memory that the caller has already checked against the module's
// data segment; a NULL buffer or a size below 1 receives nothing.
#pragma once

// ---- The lists ----

// The source's count (-1 for the global list while a request waits for its
// first reply); 0 for an invalid source.
int LAN_GetServerCount(int source);
// The entry's address with port, or "" for an invalid entry.
void LAN_GetServerAddressString(int source, int n, char *buffer, int size);
// The entry as an info string: hostname, mapname, clients, sv_maxclients,
// ping, minping, maxping, game, gametype, nettype, addr, punkbuster,
// g_needpass and g_humanplayers, in that order; "" for an invalid entry.
void LAN_GetServerInfo(int source, int n, char *buffer, int size);
// The entry's ping (-1 never pinged, 0 no answer, else milliseconds); -1
// for an invalid source or entry.
int LAN_GetServerPing(int source, int n);
// The entry's visible flag; 0 for an invalid source or entry.
int LAN_ServerIsVisible(int source, int n);
// Sets the visible flag of one valid entry, or of every entry up to the
// list's capacity when n is -1; anything else is ignored.
void LAN_MarkServerVisible(int source, int n, int visible);
// Sets every entry of the source's list, up to its capacity, to not pinged.
void LAN_ResetPings(int source);
// Appends the server (name at most 31 characters) behind the last entry,
// visible: 1 added, 0 already listed, -1 invalid source or full list.
int LAN_AddServer(int source, const char *name, const char *address);
// Removes the first entry with that address and port, moving the later
// entries down; nothing for an invalid source or an unlisted address.
void LAN_RemoveServer(int source, const char *address);
// -1, 0 or 1 comparing two entries by sort key (0 host name, 1 map name,
// 2 clients, 3 game type, 4 ping; others compare equal), turned round when
// descending is non-zero; 0 for an invalid source or entry.
int LAN_CompareServers(int source, int sortKey, int descending, int first, int second);

// ---- Ping and status slots ----

// Ping slots in use (of 32).
int CL_PendingPingCount();
// Slot n's address with port and its ping (0 while waiting, until
// cl_maxPing has passed; then the time waited); "" and 0 for a free or
// invalid slot. ping may be NULL. Updates the lists with the slot's result.
void CL_BrowserPingResult(int n, char *buffer, int size, int *ping);
// Slot n's reply, "" for a free or invalid slot.
void CL_BrowserPingInfo(int n, char *buffer, int size);
// Frees slot n; an invalid number is ignored.
void CL_BrowserFreePing(int n);
// Pings the visible entries of the source's list that were never pinged,
// while slots are free, and frees the slots whose result is known; 1 while
// pings are pending or results arrived, else 0.
int CL_RefreshVisiblePings(int source);
// The status text of the server at address: 1 when a reply was copied into
// the buffer, else 0 (the request goes out, or again after
// cl_serverStatusResendTime). A NULL address releases every status slot.
int CL_BrowserStatusQuery(const char *address, char *buffer, int size);

// ---- The cache file "servercache.dat" of the game's home directory ----

// Writes the global and favourite lists; nothing when the file cannot be
// opened.
void CL_SaveServerCache();
// Reads both lists back. A missing, short, foreign or damaged file leaves
// both lists empty.
void CL_LoadServerCache();
