# Sample maker settings. The maker replaces this file (cmake -DQUILLON_SETTINGS_FILE=...)
# with the constants its devices and its packaging station use. These values are
# sample product data: they only have to agree between the packer and the updater.

# Start values of the container decipher's key and checksum registers.
set(QUILLON_CONTAINER_KEY_SEED "0x5A17C3E9")
set(QUILLON_CONTAINER_SUM_SEED "0x2C6B90D4")

# Link scrambler: the constant added to the key after every byte (K1), and the step by which
# the key moves on each resynchronisation (K2).
set(QUILLON_SCRAMBLE_KEY_STEP "0x6D2B79F5")
set(QUILLON_RESYNC_KEY_STEP "0x3C91A7E3")

# The maker's 3-byte vendor code of the reader bus (S frames), first byte most significant.
set(QUILLON_MAKER_VENDOR_CODE "0x5AC0DE")

# The maker's 16-bit USB vendor ID that all its USB devices report.
set(QUILLON_MAKER_VENDOR_ID "0xF0A1")

# Starting key of the link scrambler for the boot loaders' key exchange (both sides use it
# for the first message of the exchange).
set(QUILLON_SYNC_START_KEY "0x7C3A9E51")

# Iteration counts of the devices' token functions: the serial-number write and the region
# register write.
set(QUILLON_SERIAL_TOKEN_ROUNDS "37")
set(QUILLON_REGION_TOKEN_ROUNDS "113")

# Sum (modulo 256) of the eight bytes of the link key the boot loaders of small images expect:
# one value for 64 KiB images, one for the others.
set(QUILLON_LINK_KEY_SUM_64K "0xA7")
set(QUILLON_LINK_KEY_SUM "0x3C")

# The two 16-byte keys of the enciphered boot-loader handshake, 32 hexadecimal digits each:
# the updater enciphers with the send key and deciphers with the receive key (the devices the
# other way round).
set(QUILLON_CIPHER_SEND_KEY "6B1E4F92A7C03D58E1294B76F0A3C5D8")
set(QUILLON_CIPHER_RECEIVE_KEY "D2740A9C5E31B86F0C47E9A21B5D83F6")
