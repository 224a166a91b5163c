// What both builds say when a name in a held directory is not what it must
// be: the same words on both, since the Windows build's lines are compared
// with the host build's.
#pragma once

#include "vopx/system/system.h"

namespace vopx {

inline SystemError wrong_kind(Fault fault) {
  switch (fault) {
    case Fault::Link:
      return {fault, "it is a link"};
    case Fault::NotDirectory:
      return {fault, "it is not a directory"};
    case Fault::IsDirectory:
      return {fault, "it is a directory"};
    case Fault::NotRegular:
      return {fault, "it is not a regular file"};
    default:
      return {fault, "it is not what it must be"};
  }
}

}  // namespace vopx
