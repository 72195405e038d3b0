// Makes the port table included next declare its lines for the core: each
// function as a C function bound to its symbol ovrix_<name>, each fast path
// under its symbol only (the host's port_inline.h defines name()), each
// constant as a constexpr of its type.
//
// No include guard: every theme header includes this right before its table.
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
#define OVRIX_FN(ret, name, params) extern "C" ret name params OVRIX_PORT(name);
#define OVRIX_FAST(ret, name, params) extern "C" ret ovrix_##name params;
#define OVRIX_CONST(type, name, value, kernel) constexpr type name = static_cast<type>(value);
#define OVRIX_BOUND(type, name, value, kernel) constexpr type name = static_cast<type>(value);
