// The stored pictures a merge that replaced anything left as they were, by
// why: each may still show what the retouch removed, and the merge's result
// says so, a line a kind. Leaves out finding them (stored_pictures.h) and
// the words (the job's).
#pragma once

#include <cstddef>

enum KeptPictureKind {
  kept_stereo_view,      // the other view of a stereo pair, listed by the multi-picture index
  kept_listed_picture,   // another picture the index lists that is not a preview: a view, a gain map
  kept_unlike,           // its pixels do not follow the main picture
  kept_unjudged,         // the main picture is damaged: its likeness cannot be judged
  kept_undecodable,      // damaged, cut short, or in a form the library does not read
  kept_too_large,        // larger than any preview: more than a 4K frame
  kept_not_encodable,    // cannot be encoded again like the old one
  kept_split_thumbnail,  // an Exif thumbnail that runs on past its segment
  kept_over_budget,      // making it again would cost more work or room than the file justifies
  kept_picture_kind_count
};

struct KeptPictures {
  std::size_t count[kept_picture_kind_count] = {};
};
