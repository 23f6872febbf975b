/*
 * Keeps a flag per thread, false until that thread marks itself.
 */
#include "core/thread_role.h"

namespace skv::thread_role {
namespace {
thread_local bool t_system = false;
}  // namespace

void MarkSystemThread() { t_system = true; }
bool IsSystemThread() { return t_system; }

}  // namespace skv::thread_role
