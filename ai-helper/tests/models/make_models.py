#!/usr/bin/python3
"""Builds small stand-in segmentation models for the helper's tests.

Each folder holds "vision_encoder.onnx" and "prompt_encoder_mask_decoder.onnx" (with
their weights in ".onnx_data" files beside them) whose input and output names, types
and shapes are those of the model family the helper serves, so the real loading and
inference code runs. The encoder pools the normalised picture to the three embedding
grids; the decoder marks the cells whose colour lies near the clicked cell's colour,
at three tolerances, so a click on a flat disk gives that disk.

Faulty variants exercise the helper's error paths. Usage: make_models.py OUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)


def normalised(rgb):
    return (np.array(rgb, dtype=np.float32) / np.float32(255) - MEAN) / STD


# Squared distance between the self-test's disk and ground colours in the encoder's
# space; the middle tolerance splits mixed cells at half coverage.
DISK_GAP = float(np.sum((normalised([180, 40, 40]) - normalised([230, 230, 230])) ** 2))


def init(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(model, folder, file_name):
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(folder, file_name), save_as_external_data=True,
                    all_tensors_to_one_file=True, location=file_name + "_data",
                    size_threshold=1024)


def encoder(shape=("batch_size", 3, 1024, 1024), names=None, int_output=False):
    names = names or ["image_embeddings.0", "image_embeddings.1", "image_embeddings.2"]
    nodes, inits, outputs = [], [], []
    for level, (pool, channels, side) in enumerate([(4, 32, 256), (8, 64, 128), (16, 256, 64)]):
        weight = np.zeros((channels, 3, 1, 1), dtype=np.float32)
        for c in range(channels):
            weight[c, c % 3, 0, 0] = 1.0 if c < 3 else 0.5
        inits += [init(f"w{level}", weight), init(f"b{level}", np.zeros(channels, np.float32))]
        nodes.append(helper.make_node("AveragePool", ["pixel_values"], [f"p{level}"],
                                      kernel_shape=[pool, pool], strides=[pool, pool]))
        out = names[level]
        conv_out = f"c{level}" if int_output and level == 0 else out
        nodes.append(helper.make_node("Conv", [f"p{level}", f"w{level}", f"b{level}"], [conv_out]))
        elem = TensorProto.FLOAT
        if int_output and level == 0:
            nodes.append(helper.make_node("Cast", [conv_out], [out], to=TensorProto.INT64))
            elem = TensorProto.INT64
        outputs.append(helper.make_tensor_value_info(out, elem, ["batch_size", channels, side, side]))
    graph = helper.make_graph(
        nodes, "stand_in_encoder",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, list(shape))],
        outputs, inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def decoder(style="sam2", scores=(0.8, 0.95, 0.6), object_score=0.75, extra_input=None,
            mask_output=True, mask_rank=5):
    if style == "sam2":
        points, labels = "input_points", "input_labels"
        prompt_inputs = [
            helper.make_tensor_value_info(points, TensorProto.FLOAT, ["batch_size", "point_batch_size", "num_points", 2]),
            helper.make_tensor_value_info(labels, TensorProto.INT64, ["batch_size", "point_batch_size", "num_points"]),
            helper.make_tensor_value_info("input_boxes", TensorProto.FLOAT, ["batch_size", "num_boxes", 4]),
        ]
        unused = ["input_boxes"]
        score_name, mask_name, object_name = "iou_scores", "pred_masks", "object_score_logits"
    else:
        # Another export's prompt names; "label" must not share a name with "point".
        points, labels = "point_coords", "prompt_labels"
        prompt_inputs = [
            helper.make_tensor_value_info(points, TensorProto.FLOAT, ["b", "pb", "num_points", 2]),
            helper.make_tensor_value_info(labels, TensorProto.INT64, ["b", "pb", "num_points"]),
            helper.make_tensor_value_info("mask_input", TensorProto.FLOAT, [1, 1, 256, 256]),
            helper.make_tensor_value_info("has_mask_input", TensorProto.FLOAT, [1]),
        ]
        unused = ["mask_input", "has_mask_input"]
        score_name, mask_name, object_name = "iou_predictions", "masks", "object_score"
    feature_inputs = [
        helper.make_tensor_value_info(f"image_embeddings.{i}", TensorProto.FLOAT, ["batch_size", c, s, s])
        for i, (c, s) in enumerate([(32, 256), (64, 128), (256, 64)])
    ]
    inputs = prompt_inputs + feature_inputs
    unused += ["image_embeddings.1", "image_embeddings.2"]
    if extra_input:
        inputs.append(helper.make_tensor_value_info(extra_input, TensorProto.INT64, [2]))

    tolerances = np.array([[0.0625], [0.25], [0.5625]], dtype=np.float32) * np.float32(DISK_GAP)
    inits = [
        init("shape_f", np.array([32, -1], np.int64)),
        init("shape_p", np.array([-1, 2], np.int64)),
        init("shape_flat", np.array([-1], np.int64)),
        init("zero_i", np.array([0], np.int64)),
        init("one_i", np.array([1], np.int64)),
        init("two_i", np.array([2], np.int64)),
        init("three_i", np.array([3], np.int64)),
        init("four", np.array(4.0, np.float32)),
        init("row", np.array(256.0, np.float32)),
        init("lo", np.array(0.0, np.float32)),
        init("hi", np.array(255.0, np.float32)),
        init("nothing", np.array(0.0, np.float32)),
        init("tolerances", tolerances),
        # A weight large enough to live in the external data file, as real ones do.
        init("cell_bias", np.zeros((1, 256 * 256), np.float32)),
        init("mask_shape", np.array([1, 1, 3, 256, 256] if mask_rank == 5 else [-1], np.int64)),
    ]
    n = helper.make_node
    nodes = [
        n("Reshape", ["image_embeddings.0", "shape_f"], ["f"]),
        n("Slice", ["f", "zero_i", "three_i", "zero_i"], ["f3"]),
        n("Reshape", [points, "shape_p"], ["pts"]),
        n("Div", ["pts", "four"], ["q0"]),
        n("Floor", ["q0"], ["q1"]),
        n("Clip", ["q1", "lo", "hi"], ["q"]),
        n("Slice", ["q", "zero_i", "one_i", "one_i"], ["qx"]),
        n("Slice", ["q", "one_i", "two_i", "one_i"], ["qy"]),
        n("Mul", ["qy", "row"], ["qy256"]),
        n("Add", ["qy256", "qx"], ["idx_f"]),
        n("Reshape", ["idx_f", "shape_flat"], ["idx_flat"]),
        n("Cast", ["idx_flat"], ["idx"], to=TensorProto.INT64),
        n("Gather", ["f3", "idx"], ["picked"], axis=1),
        n("Unsqueeze", ["f3", "two_i"], ["f3u"]),
        n("Unsqueeze", ["picked", "one_i"], ["pu"]),
        n("Sub", ["f3u", "pu"], ["diff"]),
        n("Mul", ["diff", "diff"], ["diff2"]),
        n("ReduceSum", ["diff2", "zero_i"], ["dist"], keepdims=0),
        n("ReduceMin", ["dist"], ["nearest"], axes=[1], keepdims=0),
        n("Unsqueeze", ["nearest", "zero_i"], ["nearest_row"]),
        # Every input takes part, so none is pruned away; it adds exactly zero.
        n("Cast", [labels], ["labels_f"], to=TensorProto.FLOAT),
        n("ReduceSum", ["labels_f"], ["s_labels"], keepdims=0),
    ]
    terms = ["s_labels"]
    for name in unused:
        nodes.append(n("ReduceSum", [name], [f"s_{name}"], keepdims=0))
        terms.append(f"s_{name}")
    total = terms[0]
    for i, term in enumerate(terms[1:]):
        nodes.append(n("Add", [total, term], [f"acc{i}"]))
        total = f"acc{i}"
    nodes += [
        n("Mul", [total, "nothing"], ["zero"]),
        n("Sub", ["tolerances", "nearest_row"], ["logit_rows"]),
        n("Add", ["logit_rows", "zero"], ["logits_raw"]),
        n("Add", ["logits_raw", "cell_bias"], ["logits"]),
    ]
    if mask_output:
        nodes.append(n("Reshape", ["logits", "mask_shape"], [mask_name]))
    outputs = []
    if scores is not None:
        inits.append(init("scores", np.array(scores, np.float32).reshape(1, 1, -1)))
        nodes.append(n("Add", ["scores", "zero"], [score_name]))
        outputs.append(helper.make_tensor_value_info(score_name, TensorProto.FLOAT, [1, 1, len(scores)]))
    if mask_output:
        dims = [1, 1, 3, 256, 256] if mask_rank == 5 else [3 * 256 * 256]
        outputs.append(helper.make_tensor_value_info(mask_name, TensorProto.FLOAT, dims))
    if object_score is not None:
        inits.append(init("object", np.array([[[object_score]]], np.float32)))
        nodes.append(n("Add", ["object", "zero"], [object_name]))
        outputs.append(helper.make_tensor_value_info(object_name, TensorProto.FLOAT, [1, 1, 1]))
    if extra_input:
        nodes.append(n("Cast", [extra_input], ["extra_f"], to=TensorProto.FLOAT))
        nodes.append(n("ReduceSum", ["extra_f"], ["extra_s"], keepdims=0))
        nodes.append(n("Add", ["extra_s", "zero"], ["extra_out"]))
        outputs.append(helper.make_tensor_value_info("extra_out", TensorProto.FLOAT, []))
    graph = helper.make_graph(nodes, "stand_in_decoder", inputs, outputs, inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


VARIANTS = {
    "good": (encoder(), decoder()),
    "tie": (encoder(), decoder(scores=(0.8, 0.95, 0.95))),
    "bare": (encoder(), decoder(scores=None, object_score=None)),
    "masks_style": (encoder(), decoder(style="masks")),
    "extra_input": (encoder(), decoder(extra_input="orig_im_size")),
    "no_masks": (encoder(), decoder(mask_output=False)),
    "flat_masks": (encoder(), decoder(mask_rank=1)),
    "nan_scores": (encoder(), decoder(scores=(0.5, float("nan"), 0.2))),
    "wrong_names": (encoder(names=["features.0", "features.1", "features.2"]), decoder()),
    "bad_shape": (encoder(shape=(1, 3, 512, 512)), decoder()),
    "int_output": (encoder(int_output=True), decoder()),
    "no_decoder": (encoder(), None),
    "no_external_data": (encoder(), decoder()),
}


def main():
    root = sys.argv[1]
    for name, (enc, dec) in VARIANTS.items():
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        save(enc, folder, "vision_encoder.onnx")
        if dec is not None:
            save(dec, folder, "prompt_encoder_mask_decoder.onnx")
    os.remove(os.path.join(root, "no_external_data", "vision_encoder.onnx_data"))


if __name__ == "__main__":
    main()
