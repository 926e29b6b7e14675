// Who may do what once an authentication service is set: anyone may print
// and follow their jobs; everything else (adding, changing or deleting
// printers, the settings pages, cancelling, shutting down) takes the
// credentials of a user the PAM service accepts, and of a member of the
// administrators' group when one is set. Requests on the server's domain
// socket, and from loopback without an authentication service, are
// PAPPL's to let through before this is asked.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace dotplan::printer {

struct AccessPolicy {
    std::string pamService;
};

// PAPPL's authentication callback (papplSystemSetAuthCallback, scheme
// "Basic"); `data` is the AccessPolicy.
http_status_t authorize(pappl_client_t* client, const char* group, gid_t groupId, void* data);

// The operations open to everyone.
bool isPrintingOperation(ipp_op_t operation);

}  // namespace dotplan::printer
