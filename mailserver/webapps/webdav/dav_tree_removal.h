// CDAVTreeRemoval: a folder that DELETE takes away with everything below it, a few
// entries at a time, so that a folder of any size is removed in slices (dav_removal_answer.h)
// instead of in one piece that holds the main loop.
//
// Interface: Next(most) removes up to `most` further entries and answers false once
// nothing is left to do; GetStatus() then answers 200 when the folder is gone, else 403
// (something in it could not be removed; what could, is gone).
//
// A removal is used after the request that made it has been answered in part: it holds
// copies of everything it needs and no pointer into a collection, which a reload may
// delete meanwhile.
#ifndef MAILSERVER_WEBAPPS_WEBDAV_DAV_TREE_REMOVAL_H
#define MAILSERVER_WEBAPPS_WEBDAV_DAV_TREE_REMOVAL_H

#include <cstdint>

class CDAVTreeRemoval {
 public:
  virtual ~CDAVTreeRemoval() = default;
  virtual bool Next(int32_t most) = 0;
  virtual int32_t GetStatus() const = 0;
};

#endif  // MAILSERVER_WEBAPPS_WEBDAV_DAV_TREE_REMOVAL_H
