#include "platform/win/ServiceStart.h"

#include <mutex>

namespace win {
namespace {

std::mutex& StarterLock()
{
    static std::mutex lock;
    return lock;
}

ServiceStarter& Starter()
{
    static ServiceStarter starter;
    return starter;
}

} // namespace

void SetServiceStarter(ServiceStarter starter)
{
    std::scoped_lock lock(StarterLock());
    Starter() = std::move(starter);
}

ServiceStarter GetServiceStarter()
{
    std::scoped_lock lock(StarterLock());
    return Starter();
}

} // namespace win
