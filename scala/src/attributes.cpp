// tuning library: attributes (to be written)
