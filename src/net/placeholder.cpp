// Replaced as the layer's first module lands.
