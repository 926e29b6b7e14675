// Authentication through PAM for the administration of the server.
#include "access.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace dotplan::printer {

namespace {

// PAM asks for the password; the conversation answers with the one given.
int converse(int count, const pam_message** messages, pam_response** responses, void* password) {
    // The zeroed array leaves resp null for messages that are not prompts, such as information or
    // error texts. On success PAM takes over the array and its strings and releases them with
    // free, so they have to come from calloc and strdup, not new.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            answers[i].resp = strdup(static_cast<const char*>(password));
            if (!answers[i].resp) {
                // PAM receives no array when the conversation fails, so the copies made so far are
                // released here. Entries of skipped messages are null, which free ignores.
                for (int j = 0; j < i; ++j) std::free(answers[j].resp);
                std::free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

bool pamAccepts(const std::string& service, const char* user, const char* password) {
    // PAM hands this pointer back to converse, which just reads it. The password must therefore
    // stay valid until pam_end.
    pam_conv conversation{converse, const_cast<char*>(password)};
    pam_handle_t* handle = nullptr;
    if (pam_start(service.c_str(), user, &conversation, &handle) != PAM_SUCCESS) return false;
    int status = pam_authenticate(handle, PAM_SILENT);
    // A correct password is not enough: the account check can still refuse, for instance, an
    // expired account.
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, PAM_SILENT);
    pam_end(handle, status);
    return status == PAM_SUCCESS;
}

bool inGroup(const char* user, gid_t groupId) {
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    // The primary group comes from the passwd entry, so a match here spares the lookup of the
    // supplementary groups.
    if (found->pw_gid == groupId) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // count goes in as the capacity, 64, and comes back as the number of groups found. A longer
    // list gives a negative result and counts as no membership.
    if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == groupId) return true;
    return false;
}

}  // namespace

bool isPrintingOperation(ipp_op_t operation) {
    switch (operation) {
        case IPP_OP_PRINT_JOB:
        case IPP_OP_VALIDATE_JOB:
        case IPP_OP_CREATE_JOB:
        case IPP_OP_SEND_DOCUMENT:
        case IPP_OP_CLOSE_JOB:
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_GET_JOBS:
        case IPP_OP_GET_PRINTER_ATTRIBUTES:
        case IPP_OP_CANCEL_MY_JOBS:
        case IPP_OP_IDENTIFY_PRINTER:
            return true;
        default:
            return false;
    }
}

http_status_t authorize(pappl_client_t* client, const char*, gid_t groupId, void* data) {
    const auto& policy = *static_cast<const AccessPolicy*>(data);
    // Requests without an IPP operation, such as those for web pages, go on to the credentials
    // below.
    if (papplClientGetOperation(client) != IPP_OP_CUPS_INVALID && isPrintingOperation(papplClientGetOperation(client)))
        return HTTP_STATUS_CONTINUE;

    const char* authorization = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!authorization || std::strncmp(authorization, "Basic ", 6) != 0) return HTTP_STATUS_UNAUTHORIZED;
    char decoded[512];
    int length = static_cast<int>(sizeof decoded);
    if (!httpDecode64_2(decoded, &length, authorization + 6)) return HTTP_STATUS_BAD_REQUEST;
    // The first colon splits the text, so a password may contain more: "anna:a:b" gives user
    // "anna" and password "a:b". From here on, decoded reads as the user name alone.
    char* password = std::strchr(decoded, ':');
    if (!password) return HTTP_STATUS_BAD_REQUEST;
    *password++ = '\0';
    const bool accepted = pamAccepts(policy.pamService, decoded, password);
    std::memset(password, 0, std::strlen(password));
    if (!accepted) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of \"%s\" failed.", decoded);
        return HTTP_STATUS_UNAUTHORIZED;
    }
    // A groupId of -1 means that no group is set. The answer is 403 and not 401, because the
    // credentials themselves were accepted.
    if (groupId != static_cast<gid_t>(-1) && !inGroup(decoded, groupId)) return HTTP_STATUS_FORBIDDEN;
    papplClientSetUsername(client, decoded);
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authenticated as \"%s\".", decoded);
    return HTTP_STATUS_CONTINUE;
}

}  // namespace dotplan::printer
