#pragma once

#include <memory>

class IAppletSessionFactory;

// The sessions the applet socket makes for each accepted connection.
std::unique_ptr<IAppletSessionFactory> MakeAppletSessionFactory();
