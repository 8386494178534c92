// The program's identity, shared by the C++ values (PackageIdentity) and the
// resource script's version block so the two cannot drift apart.
#pragma once

#define TIDORA_PRODUCT_NAME "Tidora"
#define TIDORA_VERSION_TEXT "0.1.0"
#define TIDORA_VERSION_MAJOR 0
#define TIDORA_VERSION_MINOR 1
#define TIDORA_VERSION_PATCH 0
#define TIDORA_IDENTIFIER "com.tidora.app"
#define TIDORA_PACKAGE_NAME "tidora"
#define TIDORA_AUTHORS "tidora"
// No publisher is set: the company is the identifier's middle word.
#define TIDORA_COMPANY_NAME "tidora"
// The resource id of the program's icon group.
#define TIDORA_ICON_ID 32512
