/*
 * Defines the two directions as data, so that one piece of code can run either move through the
 * member pointers.
 */
#include "RoofDirection.h"

namespace yorl {

// Values are matched to RoofDirection's fields by position; swapped strings would still compile.
const RoofDirection kOpenRoof{"open",
                              "opening",
                              "open",
                              "Opening the roof",
                              &DomeDriverInterface::dapiOpen,
                              &DomeDriverInterface::dapiIsOpenComplete};
const RoofDirection kCloseRoof{"close",
                               "closing",
                               "closed",
                               "Closing the roof",
                               &DomeDriverInterface::dapiClose,
                               &DomeDriverInterface::dapiIsCloseComplete};

}  // namespace yorl
