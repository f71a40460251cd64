#!/usr/bin/env bash
# Rebuilds the committed model files from make_model.py:
#   src/quorix_ext_oculane/model/layersegmodel_sparse.enc         (one-channel model)
#   src/quorix_ext_oculane/model/chunks/layersegmodel.enc.part*   (three-channel model, in chunks)
#   src/quorix_ext_oculane/model/chunks/layersegmodel.meta.json
# Needs a configured build (cmake --build build --target oculane-model-pack). The model key
# comes from OCULANE_MODEL_KEY (default 9073). Salts and nonces are random, so every run
# gives new files that decipher to the same models.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${OCULANE_BUILD_DIR:-$ROOT/build}"
PACK="$BUILD_DIR/tools/oculane-model-pack"
MODEL_DIR="$ROOT/src/quorix_ext_oculane/model"
CHUNKS=3

cmake --build "$BUILD_DIR" --target oculane-model-pack >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$ROOT/tools/model/make_model.py" "$work"
"$PACK" encipher "$work/layerseg_sparse.onnx" "$MODEL_DIR/layersegmodel_sparse.enc"
"$PACK" encipher "$work/layerseg_full.onnx" "$work/layersegmodel.enc"
rm -f "$MODEL_DIR"/chunks/layersegmodel.*
"$PACK" split "$work/layersegmodel.enc" "$MODEL_DIR/chunks" "$CHUNKS"
# The tests' stand-ins: a trained class-score network, and a model that gives labels.
/usr/bin/python3 "$ROOT/tools/model/make_model.py" --class-score-example "$ROOT/tests/fixtures/models/class_scores_example.onnx"
/usr/bin/python3 "$ROOT/tools/model/make_model.py" --label-example "$ROOT/tests/fixtures/models/labels_example.onnx"
