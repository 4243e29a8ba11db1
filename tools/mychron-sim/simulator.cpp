namespace ombrel::sim {}
