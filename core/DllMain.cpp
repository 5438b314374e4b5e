// The layer's shared library: everything lives in the layer archive; only the two COM entry
// points are exported (see QXApplication.map).
