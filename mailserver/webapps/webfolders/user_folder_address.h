// The address at which a user opens the own web folder with a WebDAV client, as the web
// folder settings page shows it: the scheme and host the user reached the web UI with,
// then the user-folder URI (webfolders:userfolderuri) and the user name.
//
// Interface:
//   AppendUserFolderAddress(tls, host, folderURI, userName, out) appends
//     "<scheme>://<host><folderURI>[/]<userName>/": the scheme "https" when tls, else
//     "http"; a "/" goes between the URI and the name when the URI does not end in one
//     (the handler makes the folder there, web_folder_dav_server.h); the path is
//     percent-encoded per segment (letters, digits and "-._~" stay). Without a host, or
//     with one that is no plain "name[:port]" or "[address][:port]", only the path is
//     appended. Nothing is HTML-escaped: the page does that.
//
// Security: host is the request's Host header, client input; only the characters of a
// host name, an address and a port pass, so the address cannot carry a path, user
// information or markup of the client's choosing.
#ifndef MAILSERVER_WEBAPPS_WEBFOLDERS_USER_FOLDER_ADDRESS_H
#define MAILSERVER_WEBAPPS_WEBFOLDERS_USER_FOLDER_ADDRESS_H

class CStr;

void AppendUserFolderAddress(bool tls, const char* host, const char* folderURI, const char* userName,
                             CStr& out);

#endif  // MAILSERVER_WEBAPPS_WEBFOLDERS_USER_FOLDER_ADDRESS_H
