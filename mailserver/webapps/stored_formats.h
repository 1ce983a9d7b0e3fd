// Stored-format constants of the web applications: values that files on disk and peers
// depend on and that this code base chose once. Never edit a value that has shipped.
#ifndef MAILSERVER_WEBAPPS_STORED_FORMATS_H
#define MAILSERVER_WEBAPPS_STORED_FORMATS_H

#endif  // MAILSERVER_WEBAPPS_STORED_FORMATS_H
