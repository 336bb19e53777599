#!/usr/bin/env python3
"""Writes sphere.json: a smooth UV sphere of quads with triangle fans at the poles, and a UV seam."""
import json
import math
import pathlib

SEGMENTS, RINGS, RADIUS = 16, 8, 50.0


def point_index(ring, segment):
    # Ring 0 and ring RINGS are the poles, one point each.
    if ring == 0:
        return 0
    if ring == RINGS:
        return 1 + (RINGS - 1) * SEGMENTS
    return 1 + (ring - 1) * SEGMENTS + segment % SEGMENTS


def main():
    points = [[0.0, RADIUS, 0.0]]
    for ring in range(1, RINGS):
        theta = math.pi * ring / RINGS
        for segment in range(SEGMENTS):
            phi = 2.0 * math.pi * segment / SEGMENTS
            points.append([round(RADIUS * math.sin(theta) * math.cos(phi), 6), round(RADIUS * math.cos(theta), 6),
                           round(RADIUS * math.sin(theta) * math.sin(phi), 6)])
    points.append([0.0, -RADIUS, 0.0])

    polygons, uvs = [], []
    for ring in range(RINGS):
        for segment in range(SEGMENTS):
            corners = [(ring, segment), (ring, segment + 1), (ring + 1, segment + 1), (ring + 1, segment)]
            if ring == 0:
                corners = [(0, segment), (1, segment + 1), (1, segment)]
            elif ring == RINGS - 1:
                corners = [(ring, segment), (ring, segment + 1), (RINGS, segment)]
            polygons.append([point_index(r, s) for r, s in corners])
            # The seam: the last segment ends at u = 1 where the first begins at u = 0.
            uvs.append([[round(s / SEGMENTS, 6), round(1.0 - r / RINGS, 6)] for r, s in corners])

    scene = {"document": {"unit": {"scale": 1, "unit": "cm"}},
             "objects": [{"type": "polygon", "name": "Sphere", "position": [0, 50, 0], "points": points,
                          "polygons": polygons, "uvs": uvs, "phong": 180}]}
    path = pathlib.Path(__file__).with_name("sphere.json")
    path.write_text(json.dumps(scene, indent=1) + "\n")


if __name__ == "__main__":
    main()
