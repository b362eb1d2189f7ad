// The remote side's encoder and decoder, compiled into this test program: the tests speak to the
// engine with exactly the bytes a print server sends.
#include "../../tools/kvproto/RemoteProtocol.cpp"
