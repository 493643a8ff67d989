-- Serial-number sequences, the reservations taken from them and the
-- production record of every device that ended.

-- One row per product, and a separate one for the product's simulated runs.
-- next_value is the value the next reservation takes; values are up to 64
-- bits unsigned, hence numeric(20,0).
CREATE TABLE txisp.serial_sequence (
    product    text          NOT NULL,
    simulated  boolean       NOT NULL,
    next_value numeric(20,0) NOT NULL CHECK (next_value >= 0),
    step       numeric(20,0) NOT NULL CHECK (step > 0),
    digits     integer       NOT NULL CHECK (digits BETWEEN 1 AND 16),
    created_at timestamptz   NOT NULL DEFAULT now(),
    PRIMARY KEY (product, simulated)
);

-- Every value handed out, whatever became of its device: 'reserved' until
-- the device ends, then 'success' or 'failure'; 'abandoned' when the station
-- that took it started again (or wrote its spool) without the device having
-- ended. The unique key is the guarantee that no value is given twice.
CREATE TABLE txisp.reservation (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    product     text          NOT NULL,
    simulated   boolean       NOT NULL,
    value       numeric(20,0) NOT NULL,
    station     text          NOT NULL,
    host        text          NOT NULL,
    session     text          NOT NULL,
    reserved_at timestamptz   NOT NULL DEFAULT now(),
    state       text          NOT NULL DEFAULT 'reserved'
                CHECK (state IN ('reserved', 'success', 'failure', 'abandoned')),
    ended_at    timestamptz,
    FOREIGN KEY (product, simulated) REFERENCES txisp.serial_sequence (product, simulated),
    UNIQUE (product, simulated, value)
);
CREATE INDEX reservation_open ON txisp.reservation (station, host) WHERE state = 'reserved';

-- One row per device that ended, with the fields of production.jsonl.
-- record_key is made by the station, so a record written again from the
-- spool after a lost answer is not kept twice.
CREATE TABLE txisp.production_record (
    id              bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    record_key      text        NOT NULL UNIQUE,
    reservation_id  bigint      UNIQUE REFERENCES txisp.reservation (id),
    simulated       boolean     NOT NULL,
    time            timestamptz NOT NULL,
    host            text        NOT NULL,
    station         text        NOT NULL,
    txisp_version   text        NOT NULL,
    device          integer     NOT NULL,
    device_path     text        NOT NULL,
    port            text,
    location        text        NOT NULL,
    usb_serial      text,
    chip            text        NOT NULL,
    family          integer     NOT NULL,
    firmware_file   text        NOT NULL,
    firmware_sha256 text,
    device_version  text,
    image_checksum  text,
    rolling_value   text,
    result          text        NOT NULL CHECK (result IN ('success', 'failure')),
    failure         text,
    failure_step    text,
    failure_block   integer,
    failure_errno   integer,
    duration_ms     bigint      NOT NULL,
    trace_log       text
);
CREATE INDEX production_record_time ON txisp.production_record (time);
