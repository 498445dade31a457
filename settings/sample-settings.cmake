# Sample maker settings. The maker replaces this file (cmake -DQUILLON_SETTINGS_FILE=...)
# with the constants its devices and its packaging station use. These values are
# sample product data: they only have to agree between the packer and the updater.

# Start values of the container decipher's key and checksum registers.
set(QUILLON_CONTAINER_KEY_SEED "0x5A17C3E9")
set(QUILLON_CONTAINER_SUM_SEED "0x2C6B90D4")
